"""The sprite scene in pygame (software SDL surfaces, dummy video driver): FRAMES
frames, each filling the 640 x 480 screen, blitting 1,000 64 x 64 per-pixel-alpha
surfaces and flipping. Prints the seconds the frames took."""
import math
import os
import sys
import time

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ["PYGAME_HIDE_SUPPORT_PROMPT"] = "1"
import pygame  # noqa: E402

frames = int(sys.argv[1])
pygame.display.init()
screen = pygame.display.set_mode((640, 480))
sprite = pygame.Surface((64, 64), pygame.SRCALPHA, 32)
for y in range(64):
    for x in range(64):
        a = int(255 - math.sqrt((x - 31.5) ** 2 + (y - 31.5) ** 2) * 8)
        sprite.set_at((x, y), (0xFF, 0x80, 0x20, max(a, 0)))
positions = [((i * 37) % 576, (i * 91) % 416) for i in range(1000)]
t0 = time.perf_counter()
for _ in range(frames):
    screen.fill((0x20, 0x30, 0x40))
    for p in positions:
        screen.blit(sprite, p)
    pygame.display.flip()
print(time.perf_counter() - t0)

#!/usr/bin/env python3
"""100 sprites of 32 x 32 (a disc with a transparent surround) moving over a 640 x 480
checkered picture for 600 frames with pygame.sprite.RenderUpdates; prints the
milliseconds per frame. The peer of sprites.gxs (same picture, same moves); run by
bench/draw/run with SDL's dummy video driver."""
import os
import time

os.environ.setdefault("SDL_VIDEODRIVER", "dummy")
os.environ.setdefault("PYGAME_HIDE_SUPPORT_PROMPT", "1")
import pygame  # noqa: E402


class Ball(pygame.sprite.Sprite):
    def __init__(self, image, i):
        super().__init__()
        self.image = image
        self.rect = image.get_rect(topleft=((i * 37) % 608, (i * 53) % 448))
        self.dx, self.dy = 1 + i % 4, 1 + (i * 7) % 3

    def update(self):
        nx, ny = self.rect.x + self.dx, self.rect.y + self.dy
        if nx < 0 or nx > 608:
            self.dx = -self.dx
        if ny < 0 or ny > 448:
            self.dy = -self.dy
        self.rect.move_ip(self.dx, self.dy)


def main():
    pygame.display.init()
    screen = pygame.display.set_mode((640, 480))
    background = pygame.Surface((640, 480)).convert()
    background.fill((0x20, 0x20, 0x20))
    for y in range(24):
        for x in range(32):
            if (x + y) % 2 == 0:
                background.fill((0x60, 0x80, 0xA0), (x * 20, y * 20, 20, 20))
    ball = pygame.Surface((32, 32)).convert()
    ball.fill((0, 0, 0))
    pygame.draw.circle(ball, (0xFF, 0x80, 0), (15, 15), 15)
    ball.set_colorkey((0, 0, 0))
    group = pygame.sprite.RenderUpdates([Ball(ball, i) for i in range(1, 101)])
    screen.blit(background, (0, 0))
    pygame.display.flip()
    start = time.perf_counter()
    for _ in range(600):
        group.clear(screen, background)
        group.update()
        pygame.display.update(group.draw(screen))
    print((time.perf_counter() - start) * 1000 / 600)


if __name__ == "__main__":
    main()

-- Mandelbrot set membership with float arithmetic only.
local size = 500
local total = 0.0
for y = 0, size - 1 do
  local ci = 2.0 * y / size - 1.0
  for x = 0, size - 1 do
    local cr = 2.0 * x / size - 1.5
    local zr, zi = 0.0, 0.0
    local it = 0.0
    while it < 50.0 do
      local zr2, zi2 = zr * zr, zi * zi
      if zr2 + zi2 > 4.0 then break end
      zi = 2.0 * zr * zi + ci
      zr = zr2 - zi2 + cr
      it = it + 1.0
    end
    total = total + it
  end
end
print(string.format("%.0f", total))

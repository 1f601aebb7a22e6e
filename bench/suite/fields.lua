-- Record fields read and written through constant keys.
local size = 5000000
local p = {x = 0, y = 0, vx = 1, vy = 3, bounces = 0}
local sum = 0
for i = 1, size do
  p.x = p.x + p.vx
  p.y = p.y + p.vy
  if p.x > 500 then
    p.vx = -1
    p.bounces = p.bounces + 1
  elseif p.x < 1 then
    p.vx = 1
  end
  if p.y > 700 then
    p.vy = -3
  elseif p.y < 3 then
    p.vy = 3
  end
  sum = sum + p.x + p.y
end
print(string.format("%.0f", sum + p.bounces))

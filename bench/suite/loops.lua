-- Numeric for loops, while loops and repeat loops over integer arithmetic.
local size = 10000
local sum = 0
for i = 1, size do
  for j = 1, 1000 do
    sum = sum + (i * j) % 7
  end
end
local k = 0
local limit = size * 1000
while k < limit do
  k = k + 1
  sum = sum + k % 3
end
local r = 0
repeat
  r = r + 2
  sum = sum + r
until r >= limit
print(string.format("%.0f", sum))

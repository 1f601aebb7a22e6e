-- The array part (filled from the first index, read back) and a string-keyed hash.
local size = 400
local count = 10000
local keys = {}
for i = 1, 1000 do keys[i] = "key" .. i end
local sum = 0
for r = 1, size do
  local t = {}
  local v = r
  for i = 1, count do
    v = v + 3
    t[i] = v
  end
  for i = 1, count do
    sum = sum + t[i]
  end
  local h = {}
  for i = 1, 1000 do
    h[keys[i]] = i + r
  end
  for i = 1, 1000 do
    sum = sum + h[keys[i]]
  end
end
print(string.format("%.0f", sum))

-- Short-lived tables and strings: collector throughput.
local size = 1500000
local total = 0
for i = 1, size do
  local t = {a = i, b = i + 1, s = "item" .. i}
  local inner = {left = t, right = "r" .. (i % 100)}
  total = total + inner.left.a + t.b + string.len(t.s) + string.len(inner.right)
end
print(string.format("%.0f", total))

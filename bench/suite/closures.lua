-- Closures that share one upvalue, created and called in a loop.
local size = 600000
local function make(start)
  local value = start
  local function add(d) value = value + d end
  local function get() return value end
  return add, get
end
local total = 0
for r = 1, size do
  local add, get = make(r)
  for i = 1, 10 do add(i) end
  total = total + get()
end
print(string.format("%.0f", total))

-- Recursion: the same doubly recursive fib through a local and a global function.
local size = 31
local function fib(k)
  if k < 2 then return k end
  return fib(k - 1) + fib(k - 2)
end
function gfib(k)
  if k < 2 then return k end
  return gfib(k - 1) + gfib(k - 2)
end
print(string.format("%.0f", fib(size) + gfib(size)))

-- Sieve of Eratosthenes over a flag array, repeated.
local size = 30
local limit = 200000
local primes = 0
for r = 1, size do
  local flags = {}
  for i = 1, limit do flags[i] = 1 end
  local count = 0
  for i = 2, limit - 1 do
    if flags[i] == 1 then
      count = count + 1
      for j = i + i, limit - 1, i do flags[j] = 0 end
    end
  end
  primes = primes + count
end
print(string.format("%.0f", primes))

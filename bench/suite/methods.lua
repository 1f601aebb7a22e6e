-- Method calls with self on objects whose methods are fields of the object.
local size = 3000000
local function deposit(self, v) self.balance = self.balance + v end
local function withdraw(self, v)
  if self.balance >= v then
    self.balance = self.balance - v
    return 1
  end
  return 0
end
local function balance(self) return self.balance end
local function new(b)
  return {balance = b, deposit = deposit, withdraw = withdraw, get = balance}
end
local a = new(100)
local b = new(0)
local ok = 0
for i = 1, size do
  a:deposit(i % 10)
  ok = ok + b:withdraw(3)
  b:deposit(2)
end
print(string.format("%.0f", a:get() + b:get() + ok))

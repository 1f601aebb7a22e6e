-- The same work as patterns.gxs with string.gmatch and string.gsub (see that file).
local size = 10485760
local only = -1

local vocab = {"the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "The", "Quick",
  "running", "thinking", "x1", "x22", "key=value", "name=ann", "2024-01-15", "1999-12-31",
  "ann_b@mail.com", "joe@site.org", "(short)", "(two words)", "quiet", "queen", "NASA", "USA",
  "hello,", "world.", "end.", "again!", "what?", "42", "3.14", "007", "is", "is", "a", "an",
  "thorough", "throughput", "eerie", "see", "tree", "testing", "sing", "ring", "tea"}
local nvocab = #vocab
local x = 12345
local parts = {}
for i = 0, 1999 do
  x = (x * 16807) % 2147483647
  parts[i + 1] = vocab[x % nvocab + 1]
end
local base = table.concat(parts, " ") .. " "
local text = string.rep(base, math.floor(size / #base) + 1)

local patterns = {"%a+", "%d+", "%s+", "(%w+)=(%w+)", "%u%l+", "[aeiou]+", "[^%s]+", "%p",
  "th%a*", "(%a+)%s+%1", "%f[%w]%w+", "%b()", "%d%d%d%d%-%d%d%-%d%d", "qu%a+",
  "[%w_]+@[%w_]+%.%a+", "x[%d]", "%a+ing%f[%A]", ".-%.", "[A-Z][A-Z]+", "e"}
local repls = {"<%0>", "#", " ", "%2=%1", "<%0>", "_", "w", "", "<%0>", "%1", "W", "()", "D",
  "Q", "@", "x", "ING", "|", "U", "E"}

for i = 0, #patterns - 1 do
  if only == -1 or only == i then
    local p = patterns[i + 1]
    local n = 0
    for m in string.gmatch(text, p) do n = n + 1 end
    local r, c = string.gsub(text, p, repls[i + 1])
    print(i .. " " .. n .. " " .. c .. " " .. #r)
  end
end

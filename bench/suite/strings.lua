-- String building by concatenation, with integer and fractional numbers turned into text.
local size = 8000
local total = 0
for r = 1, size do
  local s = ""
  for i = 1, 100 do
    s = s .. i .. ":" .. (i + 0.5) .. ","
  end
  total = total + string.len(s)
end
print(string.format("%.0f", total))

local s = "0123456789abcdef"
local k = 0
local total = 0
while k < 300000 do
  local n = #s
  local i = k % 10
  local r = string.sub(s, i + 1, i + 4)
  local p = string.find(s, r, 1, true)
  total = total + n + p
  k = k + 1
end
return total

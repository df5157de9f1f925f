local k = 0
local s
while k < 30000 do
  s = ""
  local i = 0
  while i < 20 do
    s = s .. "ab" .. i
    i = i + 1
  end
  k = k + 1
end
return k

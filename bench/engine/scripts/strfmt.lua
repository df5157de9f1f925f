local k = 0
local n = 0
while k < 200000 do
  local s = string.format("%6.0f", k)
  local t = "id-" .. s
  local p = string.find(t, "99", 1, true)
  if t == "id-  1999" then
    n = n + 1
  end
  if p then
    n = n + 1
  end
  k = k + 1
end
return n

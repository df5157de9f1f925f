local r = 0
local s
while r < 5 do
  local d = {}
  local i = 0
  while i < 100000 do
    d[i] = i
    i = i + 1
  end
  s = 0
  for k in pairs(d) do
    s = s + d[k]
  end
  r = r + 1
end
return s

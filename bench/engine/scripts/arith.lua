local s = 0
local i = 0
while i < 3000000 do
  s = (s + i * 3) % 1000
  i = i + 1
end
return s

local function add(a, b)
  return a + b
end
local i = 0
local s = 0
while i < 1000000 do
  s = add(s, 1)
  i = i + 1
end
return s

local s = 0
for i = 0, 3000000 - 1 do
  s = (s + i * 3) % 1000
end
return s

local c = 0
for i = 0, 1000000 - 1 do
  local m = i % 4
  if m == 0 then
    c = c + 1
  elseif m == 1 then
    if c > 10 then
      c = c - 1
    else
      c = c + 2
    end
  elseif m == 2 then
    if i > 500000 then
      c = c + 5
    elseif i > 100 then
      c = c - 4
    end
  else
    c = c + 3
  end
end
return c

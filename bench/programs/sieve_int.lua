local n = 10000000
local composite = {}
for i = 1, n do composite[i] = 0 end
local count = 0
for i = 2, n do
  if composite[i] == 0 then
    count = count + 1
    if i <= n // i then
      for j = i * i, n, i do composite[j] = 1 end
    end
  end
end
print(count)
os.exit(count == 664579 and 0 or 1)

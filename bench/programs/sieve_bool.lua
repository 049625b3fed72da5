local n = 10000000
local composite = {}
for i = 1, n do composite[i] = false end
local count = 0
for i = 2, n do
  if not composite[i] then
    count = count + 1
    if i <= n // i then
      for j = i * i, n, i do composite[j] = true end
    end
  end
end
print(count)
os.exit(count == 664579 and 0 or 1)

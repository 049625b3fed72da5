-- The peer of collections.brs: 10^6 ints appended to a table and walked
-- back, in order ("list") or by index ("vector"), or stored under scattered
-- keys and read back by key ("map").
local kind = arg[1] or ""
local n = 1000000
local sum = 0
local t = {}
if kind == "map" then
  for i = 0, n - 1 do t[(i * 7919) % n] = i end
  for i = 0, n - 1 do sum = sum + t[(i * 7919) % n] end
else
  for i = 0, n - 1 do t[#t + 1] = i end
end
if kind == "list" then
  for _, v in ipairs(t) do sum = sum + v end
elseif kind == "vector" then
  for i = 1, #t do sum = sum + t[i] end
end
print(sum)
os.exit(sum == 499999500000 and 0 or 1)

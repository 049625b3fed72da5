-- Lua has no threads: 16 coroutines take turns, each taking a lock (a flag
-- checked and set) around every increment, and yielding every 1000.
local lock = {held = false}
local value = 0
local function adder()
  for i = 1, 200000 do
    while lock.held do coroutine.yield() end
    lock.held = true
    value = value + 1
    lock.held = false
    if i % 1000 == 0 then coroutine.yield() end
  end
end
local workers = {}
for i = 1, 16 do workers[i] = coroutine.create(adder) end
local alive = 16
while alive > 0 do
  alive = 0
  for i = 1, 16 do
    if coroutine.status(workers[i]) ~= "dead" then
      assert(coroutine.resume(workers[i]))
      alive = alive + 1
    end
  end
end
print(value)
os.exit(value == 3200000 and 0 or 1)

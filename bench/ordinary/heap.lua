-- A binary min-heap of ints kept in an array field: a million pseudo-random
-- pushes, pops mixed in, then everything popped in order.
local IntHeap = {}
IntHeap.__index = IntHeap
function IntHeap.new() return setmetatable({items = {}, size = 0}, IntHeap) end

function IntHeap:push(v)
  local items = self.items
  self.size = self.size + 1
  local i = self.size
  while i > 1 do
    local parent = i // 2
    if items[parent] <= v then break end
    items[i] = items[parent]
    i = parent
  end
  items[i] = v
end

function IntHeap:pop()
  local items = self.items
  local top = items[1]
  local last = items[self.size]
  items[self.size] = nil
  self.size = self.size - 1
  local size = self.size
  local i = 1
  local half = size // 2
  while i <= half do
    local child = 2 * i
    if child + 1 <= size and items[child + 1] < items[child] then child = child + 1 end
    if last <= items[child] then break end
    items[i] = items[child]
    i = child
  end
  if size > 0 then items[i] = last end
  return top
end

function IntHeap:isEmpty() return self.size == 0 end

local heap = IntHeap.new()
local seed = 12345
local popped = 0
for i = 0, 450000 - 1 do
  seed = (seed * 1103515245 + 12345) & 0x7fffffff
  heap:push(seed >> 4)
  if i % 3 == 2 then popped = popped + heap:pop() % 1000 end
end
print("size " .. heap.size .. " popped " .. popped)
local sum = 0
local previous = -1
local disorder = 0
local count = 0
while not heap:isEmpty() do
  local v = heap:pop()
  if v < previous then disorder = disorder + 1 end
  previous = v
  sum = (sum * 7 + v) % 1000000007
  count = count + 1
end
print("count " .. count .. " checksum " .. sum .. " disorder " .. disorder .. " last " .. previous)

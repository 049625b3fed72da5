-- A hand-written hash table from int keys to int values: separate chains
-- kept as index links in parallel arrays, freed entries reused through a
-- free list.  Inserts, lookups and removals of pseudo-random keys.
local IntTable = {}
IntTable.__index = IntTable

function IntTable.new(bucketBits, capacity)
  local self = setmetatable({}, IntTable)
  self.heads = {}
  for i = 1, 1 << bucketBits do self.heads[i] = 0 end
  self.mask = (1 << bucketBits) - 1
  self.next, self.keys, self.values = {}, {}, {}
  for i = 1, capacity do
    self.next[i] = 0; self.keys[i] = 0; self.values[i] = 0
  end
  self.used = 0
  self.freeList = 0
  self.count = 0
  return self
end

function IntTable:bucket(key)
  return (((key * 40503) ~ (key >> 13)) & self.mask) + 1
end

function IntTable:find(key)
  local e = self.heads[self:bucket(key)]
  local keys, next = self.keys, self.next
  while e > 0 do
    if keys[e] == key then return e end
    e = next[e]
  end
  return 0
end

function IntTable:put(key, value)
  local b = self:bucket(key)
  local e = self.heads[b]
  local keys, next = self.keys, self.next
  while e > 0 do
    if keys[e] == key then
      self.values[e] = value
      return
    end
    e = next[e]
  end
  if self.freeList > 0 then
    e = self.freeList
    self.freeList = next[e]
  else
    self.used = self.used + 1
    e = self.used
  end
  keys[e] = key
  self.values[e] = value
  next[e] = self.heads[b]
  self.heads[b] = e
  self.count = self.count + 1
end

function IntTable:get(key, missing)
  local e = self:find(key)
  if e == 0 then return missing end
  return self.values[e]
end

function IntTable:remove(key)
  local b = self:bucket(key)
  local heads, keys, next = self.heads, self.keys, self.next
  local e = heads[b]
  local prev = 0
  while e > 0 do
    if keys[e] == key then
      if prev == 0 then heads[b] = next[e] else next[prev] = next[e] end
      next[e] = self.freeList
      self.freeList = e
      self.count = self.count - 1
      return true
    end
    prev = e
    e = next[e]
  end
  return false
end

local tab = IntTable.new(16, 200000)
local seed = 99
local hits, valueSum, removed = 0, 0, 0
for round = 0, 5 do
  for i = 0, 60000 - 1 do
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    tab:put(seed % 250000, i + round)
  end
  for i = 0, 60000 - 1 do
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    local v = tab:get(seed % 250000, -1)
    if v >= 0 then
      hits = hits + 1
      valueSum = valueSum + v
    end
  end
  for i = 0, 40000 - 1 do
    seed = (seed * 1103515245 + 12345) & 0x7fffffff
    if tab:remove(seed % 250000) then removed = removed + 1 end
  end
  print("round " .. round .. " count " .. tab.count)
end
print("hits " .. hits .. " values " .. valueSum .. " removed " .. removed .. " used " .. tab.used)

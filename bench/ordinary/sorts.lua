-- Staff records sorted three times by a merge sort that takes its ordering
-- as a comparator object: by salary, by department then age, and by name
-- length then id.  Each order is summarised by a rolling checksum of ids.
local BySalary = {}
BySalary.__index = BySalary
function BySalary:compare(a, b)
  return a.salary - b.salary
end

local ByDeptAge = {}
ByDeptAge.__index = ByDeptAge
function ByDeptAge:compare(a, b)
  if a.dept ~= b.dept then return a.dept - b.dept end
  return a.age - b.age
end

local ByNameId = {}
ByNameId.__index = ByNameId
function ByNameId:compare(a, b)
  local d = #a.name - #b.name
  if d ~= 0 then return d end
  return a.id - b.id
end

local Rng = {}
Rng.__index = Rng
function Rng.new(seed) return setmetatable({seed = seed}, Rng) end
function Rng:below(n)
  self.seed = (self.seed * 1103515245 + 12345) & 0x7fffffff
  return (self.seed >> 8) % n
end

local MergeSorter = {}
MergeSorter.__index = MergeSorter
function MergeSorter.new(n) return setmetatable({tmp = {}, cmp = nil}, MergeSorter) end

function MergeSorter:sortRange(a, lo, hi)
  if hi - lo < 2 then return end
  local mid = (lo + hi) // 2
  self:sortRange(a, lo, mid)
  self:sortRange(a, mid, hi)
  local tmp, cmp = self.tmp, self.cmp
  local i, j, k = lo, mid, lo
  while i < mid and j < hi do
    if cmp:compare(a[j], a[i]) < 0 then
      tmp[k] = a[j]; j = j + 1
    else
      tmp[k] = a[i]; i = i + 1
    end
    k = k + 1
  end
  while i < mid do tmp[k] = a[i]; k = k + 1; i = i + 1 end
  while j < hi do tmp[k] = a[j]; k = k + 1; j = j + 1 end
  for k = lo, hi - 1 do a[k] = tmp[k] end
end

function MergeSorter:sort(a, n, c)
  self.cmp = c
  self:sortRange(a, 1, n + 1)
end

local function checksum(people, n)
  local sum = 0
  for i = 1, n do
    sum = (sum * 31 + people[i].id) % 1000000007
  end
  return sum
end

local n = 30000
local syllables = {"an", "bo", "cel", "dru", "e", "fin"}
local rng = Rng.new(42)
local people = {}
for i = 0, n - 1 do
  local name = syllables[rng:below(6) + 1]
  local parts = rng:below(3)
  for p = 1, parts do name = name .. syllables[rng:below(6) + 1] end
  local dept = rng:below(12)
  local age = 20 + rng:below(45)
  local salary = 30000 + rng:below(90000)
  people[i + 1] = {id = i, dept = dept, age = age, salary = salary, name = name}
end
local sorter = MergeSorter.new(n)
local orders = {setmetatable({}, BySalary), setmetatable({}, ByDeptAge), setmetatable({}, ByNameId)}
for round = 1, 2 do
  for o = 1, #orders do
    sorter:sort(people, n, orders[o])
    print("order " .. (o - 1) .. ": " .. checksum(people, n) .. " first " .. people[1].id .. " last " .. people[n].id)
  end
end

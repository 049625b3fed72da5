-- Higher-order helpers (map, filter, fold) over arrays, driven by closures
-- that capture locals of the functions that make them, some of them
-- counting their own calls.
local function mapArray(a, f)
  local out = {}
  for i = 1, #a do out[i] = f(a[i]) end
  return out
end

local function filterArray(a, p)
  local out = {}
  for i = 1, #a do
    if p(a[i]) then out[#out + 1] = a[i] end
  end
  return out
end

local function foldList(l, start, r)
  local acc = start
  for _, v in ipairs(l) do acc = r(acc, v) end
  return acc
end

local function affine(scale, offset)
  return function(v) return (v * scale + offset) % 10007 end
end

local function compose(f, g)
  return function(v) return g(f(v)) end
end

local n = 50000
local data = {}
for i = 0, n - 1 do data[i + 1] = (i * 7919) % 10007 end

local tested = 0
local grand = 0
for round = 0, 39 do
  local threshold = 3000 + round * 100
  local above = function(v)
    tested = tested + 1
    return v > threshold
  end
  local step = compose(affine(3, round), affine(5, 1))
  local mapped = mapArray(data, step)
  local kept = filterArray(mapped, above)
  local sum = foldList(kept, 0, function(acc, v) return acc + v end)
  local modulus = 1000003
  local hash = foldList(kept, 17, function(acc, v) return (acc * 31 + v) % modulus end)
  grand = grand + sum
  if round % 10 == 0 then
    print("round " .. round .. " kept " .. #kept .. " sum " .. sum .. " hash " .. hash)
  end
end
print("tested " .. tested .. " grand " .. grand)

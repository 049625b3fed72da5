-- Power iteration on a dense matrix kept flattened in one array: repeated
-- matrix-vector products, each followed by scaling the vector to a largest
-- entry of one.  Prints the estimate of the dominant eigenvalue and a
-- checksum of the final vector, both scaled to integers.
local Matrix = {}
Matrix.__index = Matrix

function Matrix.new(n)
  local cells = {}
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      local v = ((i * 7 + j * 13) % 17) / 17.0
      if i == j then v = v + 2.0 end
      cells[i * n + j + 1] = v
    end
  end
  return setmetatable({n = n, cells = cells}, Matrix)
end

function Matrix:times(x, y)
  local n, cells = self.n, self.cells
  for i = 0, n - 1 do
    local sum = 0.0
    local row = i * n
    for j = 1, n do sum = sum + cells[row + j] * x[j] end
    y[i + 1] = sum
  end
end

-- Scales v so its largest magnitude is one; returns that magnitude.
local function normalise(v)
  local largest = 0.0
  for i = 1, #v do
    local a = math.abs(v[i])
    if a > largest then largest = a end
  end
  for i = 1, #v do v[i] = v[i] / largest end
  return largest
end

local function trunc(d)
  if d >= 0 then return math.floor(d) end
  return math.ceil(d)
end

local n = 240
local m = Matrix.new(n)
local x, y = {}, {}
for i = 0, n - 1 do
  x[i + 1] = 1.0 + (i % 5) * 0.25
  y[i + 1] = 0.0
end
local lambda = 0.0
for iter = 1, 500 do
  m:times(x, y)
  lambda = normalise(y)
  x, y = y, x
end
local sum = 0.0
for i = 1, n do sum = sum + x[i] * i end
print("lambda " .. trunc(lambda * 1000000.0))
print("vector " .. trunc(sum * 1000.0))

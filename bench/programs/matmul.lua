local function filled(n, scale)
  local m = {}
  for i = 0, n - 1 do
    local row = {}
    for j = 0, n - 1 do row[j + 1] = scale * (i - j) * (i + j) end
    m[i + 1] = row
  end
  return m
end
local n = 200
local a = filled(n, 1.0 / n / n)
local b = filled(n, 2.0 / n / n)
local c = {}
for i = 1, n do
  local row = {}
  for j = 1, n do row[j] = 0.0 end
  c[i] = row
end
for i = 1, n do
  local ai, ci = a[i], c[i]
  for k = 1, n do
    local aik, bk = ai[k], b[k]
    for j = 1, n do ci[j] = ci[j] + aik * bk[j] end
  end
end
local trace = 0.0
for i = 1, n do trace = trace + c[i][i] end
local scaled = math.tointeger(trace * 1000.0 // 1) or -1
if trace * 1000.0 < 0 then scaled = -math.tointeger((-trace * 1000.0) // 1) end
print(scaled)
os.exit(scaled == -14088781 and 0 or 1)

local function makeStep(scale)
  local calls = 0
  return function(v)
    calls = calls + 1
    return v * scale + (calls & 3)
  end
end
local s = makeStep(1)
local total = 0
for i = 0, 10000000 - 1 do total = total + s(i & 15) end
print(total)
os.exit(total == 90000000 and 0 or 1)

local Mixer = {}
Mixer.__index = Mixer
function Mixer.mix(self, a, b, c)
  if c > 0.5 then return b + a + self.bias end
  return b - a
end
local m = setmetatable({bias = 1}, Mixer)
local acc = 0
for i = 0, 10000000 - 1 do acc = m:mix(i & 1023, acc, 0.75) end
print(acc)
os.exit(acc == 5124877120 and 0 or 1)

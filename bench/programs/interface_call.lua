local Doubler = {}
Doubler.__index = Doubler
function Doubler.scale(self, v) return v + v end
local Shifter = {}
Shifter.__index = Shifter
function Shifter.scale(self, v) return v >> self.by end
local a = setmetatable({}, Doubler)
local b = setmetatable({by = 3}, Shifter)
local total = 0
for i = 0, 5000000 - 1 do
  total = total + a:scale(i)
  total = total + b:scale(i)
end
print(total)
os.exit(total == 26562492500000 and 0 or 1)

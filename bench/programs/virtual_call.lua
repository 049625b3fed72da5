local Shape = {}
Shape.__index = Shape
function Shape.area(self) return 0 end
local Square = setmetatable({}, {__index = Shape})
Square.__index = Square
function Square.new(s) return setmetatable({size = s}, Square) end
function Square.area(self) return self.size * self.size end
local Strip = setmetatable({}, {__index = Shape})
Strip.__index = Strip
function Strip.new(s) return setmetatable({size = s}, Strip) end
function Strip.area(self) return self.size end
local a, b = Square.new(3), Strip.new(5)
local total = 0
for i = 1, 5000000 do
  total = total + a:area()
  total = total + b:area()
end
print(total)
os.exit(total == 70000000 and 0 or 1)

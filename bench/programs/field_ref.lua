local Point = {}
Point.__index = Point
function Point.step(self, dx)
  self.x = self.x + dx
  self.y = self.x - self.y
  self.moved = self.moved + dx
  self.weight = self.weight * 0.5 + 1.0
end
local p = setmetatable({x = 0, y = 0, moved = 0, weight = 0.0}, Point)
local q = p
for i = 0, 5000000 - 1 do
  q.x = q.x + 1
  q.y = (q.y ~ q.x) & 65535
  q.moved = q.moved + q.y
  p:step(i & 1)
end
local r = p.moved + p.x
print(r)
os.exit((r == 164701510560 and p.weight > 1.99) and 0 or 1)

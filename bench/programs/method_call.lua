local C = {}
C.__index = C
function C:inc() self.n = self.n + 1 end
local o = setmetatable({n = 0}, C)
for i = 1, 10000000 do o:inc() end
print(o.n)
os.exit(o.n == 10000000 and 0 or 1)

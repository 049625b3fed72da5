local function build(depth)
  if depth == 0 then return {} end
  return {left = build(depth - 1), right = build(depth - 1)}
end
local function count(t)
  if t.left == nil then return 1 end
  return 1 + count(t.left) + count(t.right)
end
local kept = build(16)
local total = 0
for round = 1, 8 do total = total + count(build(16)) end
total = total + count(kept)
print(total)
os.exit(total == 1179639 and 0 or 1)

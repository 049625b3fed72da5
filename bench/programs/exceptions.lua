local Overdrawn = {}
local function withdraw(balance, amount)
  if amount > balance then
    if amount & 1 == 0 then error(setmetatable({by = amount - balance, message = "overdrawn"}, Overdrawn), 0) end
    error("odd", 0)
  end
  return balance - amount
end
local function attempt(amount) return withdraw(10, amount) end
local caught = 0
for i = 0, 1000000 - 1 do
  local ok, r = pcall(attempt, 11 + (i & 1))
  if ok then caught = caught + r
  elseif getmetatable(r) == Overdrawn then caught = caught + r.by
  else caught = caught + 1 end
end
print(caught)
os.exit(caught == 1500000 and 0 or 1)

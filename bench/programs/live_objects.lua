local head = nil
for i = 0, 1000000 - 1 do head = {next = head, value = i} end
local sum = 0
local c = head
while c do sum = sum + c.value; c = c.next end
print(sum)
os.exit(sum == 499999500000 and 0 or 1)

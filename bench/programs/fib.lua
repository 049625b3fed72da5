local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local r = fib(30)
print(r)
os.exit(r == 832040 and 0 or 1)

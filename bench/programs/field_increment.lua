local o = {n = 0}
for i = 1, 10000000 do o.n = o.n + 1 end
print(o.n)
os.exit(o.n == 10000000 and 0 or 1)

local s = 0
for i = 0, 100000000 - 1 do s = s + i end
print(s)
os.exit(s == 4999999950000000 and 0 or 1)

local s = 0
for i = 0, 100000000 - 1 do s = s + (i & 7) end
print(s)
os.exit(s == 350000000 and 0 or 1)

local i, s, d = 0, 0, 0.0
while i < 30000000 do
  s = s + i % 3
  d = d * 0.5 + 1.0
  s = s + (i >> 20)
  i = i + 1
end
print(s)
os.exit((s == 444278144 and d > 1.99 and d < 2.01) and 0 or 1)

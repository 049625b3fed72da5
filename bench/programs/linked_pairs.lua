local sum = 0
for i = 0, 2000000 - 1 do
  local a = {value = i}
  local b = {value = 1}
  a.other = b
  b.other = a
  sum = sum + a.other.other.value + b.value
end
print(sum)
os.exit(sum == 2000001000000 and 0 or 1)

-- The peer of strings.brs: one operation over a 1 MB text per run.
local op = arg[1] or ""
local s = "The quick brown fox jumps over the lazy dog; pack my box: 5 jug\n"
for _ = 1, 14 do s = s .. s end
local text = s .. "needle"
local result, expected, steady = -1, 0, true

local function keep(i, r)
  if i == 1 then result = r elseif r ~= result then steady = false end
end

if op == "indexOf" then
  expected = 1048576
  for i = 1, 2000 do keep(i, string.find(text, "needle", 1, true) - 1) end
elseif op == "countString" then
  expected = 16384
  for i = 1, 300 do
    local n, init = 0, 1
    while true do
      local a, b = string.find(text, "fox", init, true)
      if not a then break end
      n = n + 1
      init = b + 1
    end
    keep(i, n)
  end
elseif op == "countChar" then
  expected = 81920
  for i = 1, 100 do
    local _, n = string.gsub(text, "o", "")
    keep(i, n)
  end
elseif op == "equals" then
  local other = s .. "needle"
  expected = 5000
  result = 0
  for _ = 1, 5000 do
    if text == other then result = result + 1 end
  end
elseif op == "replace" then
  expected = 1081350
  for i = 1, 20 do keep(i, #(string.gsub(text, "a", "bb"))) end
elseif op == "split" then
  expected = 16385
  for i = 1, 20 do
    local pieces, init = {}, 1
    while true do
      local a = string.find(text, "\n", init, true)
      if not a then break end
      pieces[#pieces + 1] = string.sub(text, init, a - 1)
      init = a + 1
    end
    if init <= #text then pieces[#pieces + 1] = string.sub(text, init) end
    keep(i, #pieces)
  end
elseif op == "concat" then
  expected = 60000
  local grown = ""
  for _ = 1, 30000 do grown = grown .. "ab" end
  result = #grown
end
print(result)
os.exit((steady and result == expected) and 0 or 1)

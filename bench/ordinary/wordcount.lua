-- A text of pseudo-random words (made of syllables, common words far more
-- likely than rare ones) is built line by line, split at spaces and its
-- words counted in a table; prints the totals and the ten most frequent.
local Rng = {}
Rng.__index = Rng
function Rng.new(seed) return setmetatable({seed = seed}, Rng) end
function Rng:below(n)
  self.seed = (self.seed * 1103515245 + 12345) & 0x7fffffff
  return (self.seed >> 8) % n
end

local function makeWord(rng, syllables)
  -- Small word numbers are picked far more often than large ones.
  local r = rng:below(1000)
  local w = r * r // 250
  local word = syllables[w % 12 + 1]
  w = w // 12
  while w > 0 do
    word = word .. syllables[w % 12 + 1]
    w = w // 12
  end
  return word
end

local syllables = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ba", "de", "gu", "po"}
local rng = Rng.new(7)
local counts = {}
local distinct = 0
local total, letters = 0, 0
for line = 1, 80000 do
  local text = makeWord(rng, syllables)
  local words = 4 + rng:below(12)
  for i = 2, words do text = text .. " " .. makeWord(rng, syllables) end
  for w in string.gmatch(text, "[^ ]+") do
    local c = counts[w]
    if c then counts[w] = c + 1
    else counts[w] = 1; distinct = distinct + 1 end
    total = total + 1
    letters = letters + #w
  end
end
print("words " .. total .. " letters " .. letters .. " distinct " .. distinct)

-- The ten most frequent, ties to the shorter word, then the smaller.
local keys = {}
for w in pairs(counts) do keys[#keys + 1] = w end
table.sort(keys, function(a, b)
  if #a ~= #b then return #a < #b end
  return a < b
end)
local topWord, topCount = {}, {}
for k = 1, 10 do topCount[k] = 0 end
for _, w in ipairs(keys) do
  local c = counts[w]
  local pos = 10
  while pos > 0 and topCount[pos] < c do pos = pos - 1 end
  if pos < 10 then
    for k = 10, pos + 2, -1 do
      topWord[k] = topWord[k - 1]
      topCount[k] = topCount[k - 1]
    end
    topWord[pos + 1] = w
    topCount[pos + 1] = c
  end
end
for k = 1, 10 do print(topWord[k] .. " " .. topCount[k]) end

-- A table-driven scanner: pseudo-random source lines (names, integers,
-- decimals, operators and malformed tokens) are generated, then classified
-- character by character by a state machine whose transitions live in an
-- integer table; counts each kind of token.
-- States.
local START, NAME, INT, INT_DOT, DECIMAL, OPERATOR, BAD = 0, 1, 2, 3, 4, 5, 6
-- Character classes.
local LETTER, DIGIT, DOT, SPACE, OP_CHAR, OTHER = 0, 1, 2, 3, 4, 5

local Scanner = {}
Scanner.__index = Scanner

function Scanner:set(state, cls, nextState, completes)
  local done = completes and state + 1 or 0
  self.moves[state * 6 + cls] = nextState + (done << 3)
end

function Scanner.new()
  local self = setmetatable({classOf = {}, moves = {}, counts = {}, chars = 0}, Scanner)
  -- Entry of moves: next state in the low three bits, above them the kind
  -- of the token that the move completes, plus one (zero when none).
  local classOf = self.classOf
  for c = 0, 127 do classOf[c] = OTHER end
  for c = string.byte("a"), string.byte("z") do classOf[c] = LETTER end
  for c = string.byte("A"), string.byte("Z") do classOf[c] = LETTER end
  classOf[string.byte("_")] = LETTER
  for c = string.byte("0"), string.byte("9") do classOf[c] = DIGIT end
  classOf[string.byte(".")] = DOT
  classOf[string.byte(" ")] = SPACE
  for c in string.gmatch("+-*/=<>", ".") do classOf[string.byte(c)] = OP_CHAR end
  for s = 0, 6 do
    self.counts[s] = 0
    for k = 0, 5 do self:set(s, k, BAD, false) end
    self:set(s, SPACE, START, s ~= START)
  end
  self:set(START, LETTER, NAME, false)
  self:set(START, DIGIT, INT, false)
  self:set(START, OP_CHAR, OPERATOR, false)
  self:set(NAME, LETTER, NAME, false)
  self:set(NAME, DIGIT, NAME, false)
  self:set(NAME, OP_CHAR, OPERATOR, true)
  self:set(INT, DIGIT, INT, false)
  self:set(INT, DOT, INT_DOT, false)
  self:set(INT, OP_CHAR, OPERATOR, true)
  self:set(INT_DOT, DIGIT, DECIMAL, false)
  self:set(DECIMAL, DIGIT, DECIMAL, false)
  self:set(DECIMAL, OP_CHAR, OPERATOR, true)
  self:set(OPERATOR, LETTER, NAME, true)
  self:set(OPERATOR, DIGIT, INT, true)
  self:set(OPERATOR, OP_CHAR, OPERATOR, false)
  -- A number that ends at its dot is malformed.
  self:set(INT_DOT, SPACE, START, false)
  self.moves[INT_DOT * 6 + SPACE] = START + ((BAD + 1) << 3)
  return self
end

function Scanner:scan(line)
  local moves, classOf, counts = self.moves, self.classOf, self.counts
  local state = START
  local n = #line
  for i = 1, n do
    local move = moves[state * 6 + classOf[string.byte(line, i)]]
    local done = move >> 3
    if done ~= 0 then counts[done - 1] = counts[done - 1] + 1 end
    state = move & 7
  end
  self.chars = self.chars + n
  -- The end of the line ends the last token as a space would.
  local last = moves[state * 6 + SPACE] >> 3
  if last ~= 0 then counts[last - 1] = counts[last - 1] + 1 end
end

local Rng = {}
Rng.__index = Rng
function Rng.new(seed) return setmetatable({seed = seed}, Rng) end
function Rng:below(n)
  self.seed = (self.seed * 1103515245 + 12345) & 0x7fffffff
  return (self.seed >> 8) % n
end

local function charAt(s, i) return string.sub(s, i + 1, i + 1) end

local function token(rng, letters, digits, ops)
  local kind = rng:below(10)
  local t = ""
  if kind < 4 then
    local len = 1 + rng:below(8)
    for i = 1, len do t = t .. charAt(letters, rng:below(#letters)) end
  elseif kind < 7 then
    local len = 1 + rng:below(5)
    for i = 1, len do t = t .. charAt(digits, rng:below(10)) end
    if kind == 6 then
      local a = charAt(digits, rng:below(10))
      local b = charAt(digits, rng:below(10))
      t = t .. "." .. a .. b
    end
  elseif kind < 9 then
    t = t .. charAt(ops, rng:below(#ops))
    if rng:below(3) == 0 then t = t .. "=" end
  else
    local bad = rng:below(3)
    if bad == 0 then t = "7."
    elseif bad == 1 then t = "x$y"
    else t = "12ab" end
  end
  return t
end

local letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_"
local digits = "0123456789"
local ops = "+-*/=<>"
local rng = Rng.new(4242)
local count = 30000
local lines = {}
for i = 1, count do
  local line = token(rng, letters, digits, ops)
  local tokens = 3 + rng:below(10)
  for k = 2, tokens do
    -- Operators are sometimes written without spaces around them.
    if rng:below(4) == 0 then line = line .. token(rng, letters, digits, ops)
    else line = line .. " " .. token(rng, letters, digits, ops) end
  end
  lines[i] = line
end
local scanner = Scanner.new()
for pass = 1, 3 do
  for i = 1, count do scanner:scan(lines[i]) end
end
print("chars " .. scanner.chars)
local c = scanner.counts
print("names " .. c[NAME] .. " ints " .. c[INT] .. " decimals " .. c[DECIMAL] ..
  " operators " .. c[OPERATOR] .. " malformed " .. c[BAD])

-- A small stack machine: programs are assembled into an array with labels
-- patched afterwards, then interpreted by a loop that tests the opcode.
-- Runs a checksum loop and a prime count by trial division.
local HALT, PUSH, LOAD, STORE, ADD, SUB, MUL, MOD, LT, JZ, JNZ, JMP, INC =
  0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12

local Assembler = {}
Assembler.__index = Assembler
function Assembler.new() return setmetatable({code = {}, labels = {}, fixes = {}}, Assembler) end
function Assembler:emit(op, arg)
  local code = self.code
  code[#code + 1] = op
  if arg then code[#code + 1] = arg end
end
function Assembler:jump(op, label)
  local code = self.code
  code[#code + 1] = op
  code[#code + 1] = -1
  self.fixes[#self.fixes + 1] = {#code, label}
end
function Assembler:mark(label) self.labels[label] = #self.code + 1 end
function Assembler:finish()
  for _, f in ipairs(self.fixes) do self.code[f[1]] = self.labels[f[2]] end
  return self.code
end

local Machine = {}
Machine.__index = Machine
function Machine.new()
  local regs = {}
  for i = 0, 7 do regs[i] = 0 end
  return setmetatable({stack = {}, regs = regs, steps = 0}, Machine)
end

function Machine:run(code)
  local stack, regs = self.stack, self.regs
  local pc = 1
  local sp = 0
  while true do
    local op = code[pc]
    pc = pc + 1
    self.steps = self.steps + 1
    if op == HALT then
      return sp
    elseif op == PUSH then
      sp = sp + 1
      stack[sp] = code[pc]
      pc = pc + 1
    elseif op == LOAD then
      sp = sp + 1
      stack[sp] = regs[code[pc]]
      pc = pc + 1
    elseif op == STORE then
      regs[code[pc]] = stack[sp]
      sp = sp - 1
      pc = pc + 1
    elseif op == ADD then
      sp = sp - 1
      stack[sp] = stack[sp] + stack[sp + 1]
    elseif op == SUB then
      sp = sp - 1
      stack[sp] = stack[sp] - stack[sp + 1]
    elseif op == MUL then
      sp = sp - 1
      stack[sp] = stack[sp] * stack[sp + 1]
    elseif op == MOD then
      sp = sp - 1
      stack[sp] = stack[sp] % stack[sp + 1]
    elseif op == LT then
      sp = sp - 1
      stack[sp] = stack[sp] < stack[sp + 1] and 1 or 0
    elseif op == JZ then
      sp = sp - 1
      if stack[sp + 1] == 0 then pc = code[pc] else pc = pc + 1 end
    elseif op == JNZ then
      sp = sp - 1
      if stack[sp + 1] ~= 0 then pc = code[pc] else pc = pc + 1 end
    elseif op == JMP then
      pc = code[pc]
    elseif op == INC then
      local r = code[pc]
      regs[r] = regs[r] + 1
      pc = pc + 1
    else
      return -1
    end
  end
end

-- acc = (acc * 31 + i) % 1000003 for i below r2; r3 counts multiples of 3.
local function checksumProgram()
  local a = Assembler.new()
  a:emit(PUSH, 0); a:emit(STORE, 0)
  a:emit(PUSH, 0); a:emit(STORE, 1)
  a:emit(PUSH, 0); a:emit(STORE, 3)
  a:mark(0)
  a:emit(LOAD, 0); a:emit(LOAD, 2); a:emit(LT); a:jump(JZ, 1)
  a:emit(LOAD, 1); a:emit(PUSH, 31); a:emit(MUL); a:emit(LOAD, 0); a:emit(ADD)
  a:emit(PUSH, 1000003); a:emit(MOD); a:emit(STORE, 1)
  a:emit(LOAD, 0); a:emit(PUSH, 3); a:emit(MOD); a:jump(JNZ, 2)
  a:emit(INC, 3)
  a:mark(2)
  a:emit(INC, 0); a:jump(JMP, 0)
  a:mark(1)
  a:emit(HALT)
  return a:finish()
end

-- Counts the primes from 2 below r5 into r1, by trial division.
local function primesProgram()
  local a = Assembler.new()
  a:emit(PUSH, 2); a:emit(STORE, 0)
  a:emit(PUSH, 0); a:emit(STORE, 1)
  a:mark(0)
  a:emit(LOAD, 0); a:emit(LOAD, 5); a:emit(LT); a:jump(JZ, 4)
  a:emit(PUSH, 2); a:emit(STORE, 2)
  a:mark(1)
  a:emit(LOAD, 0); a:emit(LOAD, 2); a:emit(LOAD, 2); a:emit(MUL); a:emit(LT); a:jump(JNZ, 2)
  a:emit(LOAD, 0); a:emit(LOAD, 2); a:emit(MOD); a:jump(JZ, 3)
  a:emit(INC, 2); a:jump(JMP, 1)
  a:mark(2)
  a:emit(INC, 1)
  a:mark(3)
  a:emit(INC, 0); a:jump(JMP, 0)
  a:mark(4)
  a:emit(HALT)
  return a:finish()
end

local m = Machine.new()
local sums = checksumProgram()
for run = 1, 3 do
  m.regs[2] = 30000 * run
  m:run(sums)
  print("checksum " .. m.regs[2] .. ": " .. m.regs[1] .. " thirds " .. m.regs[3])
end
local primes = primesProgram()
m.regs[5] = 25000
m:run(primes)
print("primes below " .. m.regs[5] .. ": " .. m.regs[1])
print("steps " .. m.steps)

-- Runs a ROM on MAME for a number of frames and writes RAM, VRAM, CRAM and the picture,
-- so that the same run on our own core can be compared byte for byte.
--
-- Settings come from the environment:
--   RURARIOR_MAME_FRAMES  N: frames to run (default 60)
--   RURARIOR_MAME_OUT     folder for ram.bin, vram.bin, cram.bin, vdpregs.bin, screen.raw
--   RURARIOR_MAME_PRESS   presses, space-separated, as "R1@10-20 P@30" (pad 1: U D L R 1 2;
--                         P = Pause), held during frames FROM to TO inclusive
--   RURARIOR_MAME_LINE    the line at which a frame ends (default 192, the first line of
--                         vertical blank); 208 ends frames where MAME's own frames end
--   RURARIOR_MAME_EVERY   when set, the picture of every frame is written as
--                         screen-NNNNN.raw (frame-numbered from 1)
--   RURARIOR_MAME_PRELUDE a Lua file run first (the probes use it to hold ioport fields)
--
-- A frame ends when the VDP starts line RURARIOR_MAME_LINE. MAME's Mark III powers on
-- at the start of line 208, so with the default the first frame is 246 lines long and
-- every later one 262. The picture of frame N is taken from MAME's screen bitmap at the
-- end of MAME's own frame (line 208) after frame N + 1, since the bitmap lags a frame.
-- screen.raw holds a 16-byte header ("MAMERAW1", width, height as 32-bit little-endian)
-- and then MAME's pixels, 32 bits each, row by row.

local machine = manager.machine
local frames = tonumber(os.getenv("RURARIOR_MAME_FRAMES") or "60")
local out = os.getenv("RURARIOR_MAME_OUT") or "."
local pressText = os.getenv("RURARIOR_MAME_PRESS") or ""
local endLine = tonumber(os.getenv("RURARIOR_MAME_LINE") or "192")
local every = (os.getenv("RURARIOR_MAME_EVERY") or "") ~= ""

local prelude = os.getenv("RURARIOR_MAME_PRELUDE")
if prelude and prelude ~= "" then dofile(prelude) end

local screen = machine.screens[":screen"]
local program = machine.devices[":maincpu"].spaces["program"]
local vdp = machine.devices[":sms_vdp"]
local videoram = vdp.spaces["videoram"]

local function fail(message)
  io.stderr:write("dump.lua: " .. message .. "\n")
  local f = io.open(out .. "/error.txt", "w")
  if f then f:write(message .. "\n") f:close() end
  machine:exit()
end

-- Pad 1 goes in through the port reads themselves: MAME takes ioport fields in only once a
-- frame (at line 208), and a press must start exactly where a frame does. On the Mark III the
-- even ports C0-FE all read DC, whose bits 0-5 are pad 1's U D L R 1 2, active low. Pause is an
-- ioport field: MAME sees it at line 208 and raises the NMI at line 261 of the same frame. (MAME
-- first looks at line 208 after frame 1, so a Pause held during frame 1 only is never seen.)
local pausePort = machine.ioport.ports[":PAUSE"]
local pauseField = pausePort and pausePort.fields["Pause"]
if not pauseField then return fail("Pause field not found") end
local bitOf = { U = 0x01, D = 0x02, L = 0x04, R = 0x08, ["1"] = 0x10, ["2"] = 0x20 }
local held = 0
local ioSpace = machine.devices[":maincpu"].spaces["io"]
padTap = ioSpace:install_read_tap(0xC0, 0xFF, "rurarior pad 1", function(offset, data, mask)
  if held ~= 0 and (offset & 1) == 0 then return data & ~held end
end)

local presses = {}
for word in pressText:gmatch("%S+") do
  local keys, from, to = word:match("^([UDLR12Pudlrp]+)@(%d+)%-(%d+)$")
  if not keys then
    keys, from = word:match("^([UDLR12Pudlrp]+)@(%d+)$")
    to = from
  end
  if not keys then return fail("bad press '" .. word .. "'") end
  presses[#presses + 1] = { keys = keys:upper(), from = tonumber(from), to = tonumber(to) }
end

-- Holds exactly the keys that some press covers during the given frame.
local function applyPresses(frame)
  local buttons, pause = 0, false
  for _, p in ipairs(presses) do
    if frame >= p.from and frame <= p.to then
      for k in p.keys:gmatch(".") do
        if k == "P" then pause = true else buttons = buttons | bitOf[k] end
      end
    end
  end
  held = buttons
  if pause then pauseField:set_value(1) else pauseField:clear_value() end
end

local function writeFile(name, data)
  local f = io.open(out .. "/" .. name, "wb")
  if not f then return false end
  f:write(data)
  f:close()
  return true
end

local function readSpace(space, base, count)
  local bytes = {}
  for i = 0, count - 1 do bytes[#bytes + 1] = string.char(space:read_u8(base + i)) end
  return table.concat(bytes)
end

-- CRAM and the VDP registers are not in an address space; MAME exposes them as saved items.
local function savedItem(name)
  local index = vdp.items[name]
  return index and emu.item(index) or nil
end

local function readItem(name, count)
  local item = savedItem(name)
  if not item then return nil end
  local bytes = {}
  for i = 0, count - 1 do bytes[#bytes + 1] = string.char(item:read(i) & 0xff) end
  return table.concat(bytes)
end

local function writePicture(name)
  local pixels, width, height = screen:pixels()
  if not pixels then return false end
  return writeFile(name, "MAMERAW1" .. string.pack("<I4I4", width, height) .. pixels)
end

local function writeMemory()
  writeFile("ram.bin", readSpace(program, 0xC000, 0x2000))
  writeFile("vram.bin", readSpace(videoram, 0, 0x4000))
  local cram = readItem("0/m_CRAM", 32)
  if cram then writeFile("cram.bin", cram) end
  local regs = readItem("0/m_reg", 16)
  if regs then writeFile("vdpregs.bin", regs) end
end

-- MAME's screen position of a VDP line: its screen starts (vpos 0) with line 219, the first of
-- the lines whose V counter reads D5-FF. A line begins at cycle 228k after power-on; the V
-- counter changes 9 cycles into it.
local function vposOfLine(line) return (line - 219 + 262) % 262 end

local frame = 0
local mameFrames = 0
local pictureDue = nil

-- MAME's frames end at line 208, after the active lines of the frame that just ended at 192.
emu.register_frame_done(function()
  mameFrames = mameFrames + 1
  if endLine == 208 then
    -- Frames end where MAME's do: everything is taken here.
    frame = frame + 1
    applyPresses(frame + 1)
    if frame == frames then writeMemory() end
    pictureDue = frame
  end
  if pictureDue then
    -- MAME's bitmap lags a frame behind: here it holds the picture of the frame before the one
    -- that just ended (a ROM whose CPU timing matches ours cycle for cycle, writing a tile at
    -- a known line, shows it there one frame later), so frame N's picture is taken here after
    -- frame N + 1 has ended.
    local shown = pictureDue - 1
    if every and shown >= 1 then writePicture(string.format("screen-%05d.raw", shown)) end
    if shown == frames then
      writePicture("screen.raw")
      writeFile("done.txt", string.format("frames %d\n", frames))
      machine:exit()
    end
    pictureDue = nil
  end
end)

applyPresses(1)
local runner = coroutine.create(function()
  if endLine == 208 then return end
  local vpos = vposOfLine(endLine)
  while true do
    local wait = screen:time_until_pos(vpos, 0)
    if wait <= 0 then wait = screen.frame_period end
    emu.wait(wait)
    frame = frame + 1
    applyPresses(frame + 1)
    if frame == frames then writeMemory() end
    pictureDue = frame
    if frame > frames then return end
    -- Stay clear of the same position on the next loop.
    emu.wait(screen.scan_period)
  end
end)
local ok, err = coroutine.resume(runner)
if not ok then fail("could not start: " .. tostring(err)) end

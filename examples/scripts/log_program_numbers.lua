-- Receive-line script: writes one row per received program into received.csv in the
-- machine's save folder: date and time, machine, program number, number of lines.
--
--   2026-12-16 14:02:31,Haas VF-2,O1000,312
--
-- The program number is the first O word (or ":" number, as ISO controls punch it).
-- The received lines themselves pass unchanged. Attach it as the machine's InputFilter
-- (receive line script); it writes its row in the run after the last line.

local line = GetIOLine()

if IsLastLine() and line == "" then
  if Global2 ~= 0 then
    local file = assert(io.open(DefaultSaveDir .. "received.csv", "a"))
    file:write(string.format("%s,%s,%s,%d\r\n", os.date("%Y-%m-%d %H:%M:%S"), GetMachineName(),
                             Global1 == 0 and "" or Global1, Global2))
    file:close()
  end
  return
end

Global2 = Global2 + 1
if Global1 == 0 then
  local number = line:match("^%s*[O:](%d+)")
  if number then Global1 = "O" .. number end
end

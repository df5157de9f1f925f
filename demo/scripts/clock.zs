// Line 1: a timer ticks every second while the main flow counts down in a loop.
ticks = 0
function tick()
{
  ticks++
  stamp = ""
  GetDateStr("%H:%M:%S", NULL, 0, stamp)
  Print("tick ")
  Print(ticks)
  Print(" at ")
  Print(stamp)
  Print("\r\n")
}

StartTimer(tick, 1)
left = 5
while (left > 0)
{
  Print("countdown ")
  Print(left)
  Print("\r\n")
  left = left - 1
  Sleep(1.2)
}
StopTimer(tick)
Print("done after ")
Print(ticks)
Print(" ticks\r\n")
Sleep(60)
OnSysQuit()
Print("quitting\r\n")

// The agent's line: answers and waits until the agent hangs up.
WaitRing(0)
Print("agent answered\r\n")
while (1)
{
  Sleep(0.2)
}
OnDisconn()
Print("agent hung up\r\n")
Hangup()

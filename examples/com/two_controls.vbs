' Two Quorvane controls in one script: the one named VbsSender lists the controls it can see,
' then hands a text to the one named VbsReceiver, which holds it in ReceiveString by the time
' SendCmdString returns.
'   cscript //nologo two_controls.vbs
Option Explicit

Dim receiver, sender, peer
Set receiver = CreateObject("QuorvaneCTL.Quorvane")
receiver.LocalWindowName = "VbsReceiver"

Set sender = CreateObject("QuorvaneCTL.Quorvane")
sender.LocalWindowName = "VbsSender"
sender.TargetWindowName = "VbsReceiver"

' Every other control, as records of their windows.
For Each peer In sender.QVControls
  WScript.Echo "peer: " & peer.WindowName
Next

' True means a control of that name was found; the text has been handled when it returns.
If Not sender.SendCmdString("hello from VBScript") Then
  WScript.Echo "no control is named " & sender.TargetWindowName
  WScript.Quit 1
End If
WScript.Echo "received: " & receiver.ReceiveString

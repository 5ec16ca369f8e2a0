-- Holds pad 1 Up and button 2 and pad 2 Down through MAME's own ioport fields from power-on.
local ports = manager.machine.ioport.ports
ports[":ctrl1:mspad:JOYPAD"].fields["P1 Up"]:set_value(1)
ports[":ctrl1:mspad:JOYPAD"].fields["P1 Button 2"]:set_value(1)
ports[":ctrl2:mspad:JOYPAD"].fields["P2 Down"]:set_value(1)

[Version] 2.0
[Number of Ports] 4
[Mixed-Mode Order] D2,1 C2,1
[Reference] 50 75 50 50

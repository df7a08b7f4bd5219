[Version] 2.0
[Begin Information]
[Anything] goes
[End Information]
# GHz S DB R 50
[Number of Ports] 2
[Two-Port Data Order] 21_12
[Matrix Format] Lower
[Number of Frequencies] 2
[Network Data]
1 -20 10
-1 -30 -6 40
2 -21 11 -1.5 -31 -7 41
[End]

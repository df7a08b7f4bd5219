[Version] 2.0
# GHz S MA R 50
[Number of Ports] 2
[Two-Port Data Order] 21_12
[Matrix Format] Upper
[Number of Frequencies] 3
[Network Data]
1 0.5 10 0.9 -30 0.4 40
2 0.5 10 0.9 -30 0.4 40
[End]

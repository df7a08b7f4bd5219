! a bench VNA, version 2.0
[Version] 2.0
# GHz S MA R 50
[Number of Ports] 1
[Number of Frequencies] 3
[Network Data]
75.0 0.9 -120.5
92.5 0.85 33.1 ! comment
110.000000001 0.8 -170.2
[End]

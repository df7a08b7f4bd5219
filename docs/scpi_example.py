#!/usr/bin/env python3
"""Drive Orvalis over its remote control: set a plan, measure, read, save.

Start the window with remote control on, or the headless server (on this machine):
    orvalis --scpi            # or View > Remote Control; add --simulator to try it without a board
    orvalis-cli serve --cal bench.cal      # no display; --simulator needs no board nor calibration
Calibrate in the window with the plan below (or load a calibration with MMEM:LOAD:CAL), then:
    python3 scpi_example.py [--host 127.0.0.1] [--port 5025] [--save ~/dut.s1p]

Standard library only. The same commands work from PyVISA as TCPIP::host::5025::SOCKET with
read_termination and write_termination set to "\\n".
"""
import argparse
import os
import socket
import sys


class Instrument:
    """One SCPI connection: a command per line, one answer line per line that has queries."""

    def __init__(self, host, port, timeout=120.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.buffer = b""

    def write(self, command):
        self.sock.sendall(command.encode("utf-8") + b"\n")

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("the instrument closed the connection")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8")

    def query(self, command):
        self.write(command)
        return self.read_line()

    def check_errors(self):
        """Raises with every queued error; SYST:ERR? answers 0,"No error" when there is none."""
        errors = []
        while True:
            answer = self.query("SYST:ERR?")
            if answer.startswith("0,"):
                break
            errors.append(answer)
        if errors:
            raise RuntimeError("; ".join(errors))

    def close(self):
        self.sock.close()


def text(answer):
    """A quoted text answer (CALC:FIT?, CALC:ANAL?) as lines."""
    return answer.strip('"').replace('""', '"').replace("\\n", "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--start", type=float, default=1e6, help="Hz")
    parser.add_argument("--stop", type=float, default=30e6, help="Hz")
    parser.add_argument("--points", type=int, default=200)
    parser.add_argument("--save", default=os.path.expanduser("~/orvalis-remote.s1p"))
    args = parser.parse_args()

    vna = Instrument(args.host, args.port)
    try:
        print(vna.query("*IDN?"))
        vna.write("*CLS")
        vna.write("SYST:CONN")
        vna.write(f"SENS:MODE REFL;:SENS:FREQ:STAR {args.start:.0f};STOP {args.stop:.0f}")
        vna.write(f"SENS:SWE:POIN {args.points};SPAC LIN")
        # Waits until the board streams; the status line's text tells.
        for _ in range(50):
            if "Connected" in vna.query("SYST:STAT?"):
                break
            vna.query("*OPC?")
        # One sweep; *OPC? answers once it is done.
        vna.query("INIT:IMM;*OPC?")
        vna.check_errors()

        freqs = [float(f) for f in vna.query("SENS:FREQ:DATA?").split(",")]
        values = [float(v) for v in vna.query("CALC:DATA:SDAT?").split(",")]
        gammas = [complex(re, im) for re, im in zip(values[0::2], values[1::2])]
        swr = [float(v) for v in vna.query("CALC:DATA:FDAT? SWR").split(",")]
        best = min(range(len(swr)), key=swr.__getitem__)
        print(f"{len(gammas)} points; lowest SWR {swr[best]:.3f} at {freqs[best] / 1e6:.3f} MHz, "
              f"|Γ| = {abs(gammas[best]):.4f}")
        print(text(vna.query("CALC:FIT?")))
        vna.write(f"CALC:MARK1:FREQ {freqs[best]:.0f}")
        print("marker 1 reads Γ =", vna.query("CALC:MARK1:Y?"))

        path = os.path.abspath(args.save).replace('"', '""')
        vna.query(f'MMEM:STOR:SNP "{path}";*OPC?')
        vna.check_errors()
        print("saved", args.save)
    finally:
        vna.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

! zefra.f - algorithm ids and result codes of the Zefra library for
! Fortran programs, standard Fortran 95 in fixed and in free source
! form alike (every statement within columns 7-72, no continuation
! lines, comments after '!'). Use:
!       include 'zefra.f'
! Names have at most 31 characters, so id 18 (LD_TNEWTON_PRECOND_RESTART
! in C) is ZEFRA_LD_TNEWTON_PRECOND_RESTRT here.
!
! Algorithm ids
      integer ZEFRA_GN_DIRECT
      parameter (ZEFRA_GN_DIRECT = 0)
      integer ZEFRA_GN_DIRECT_L
      parameter (ZEFRA_GN_DIRECT_L = 1)
      integer ZEFRA_GN_DIRECT_L_RAND
      parameter (ZEFRA_GN_DIRECT_L_RAND = 2)
      integer ZEFRA_GN_DIRECT_NOSCAL
      parameter (ZEFRA_GN_DIRECT_NOSCAL = 3)
      integer ZEFRA_GN_DIRECT_L_NOSCAL
      parameter (ZEFRA_GN_DIRECT_L_NOSCAL = 4)
      integer ZEFRA_GN_DIRECT_L_RAND_NOSCAL
      parameter (ZEFRA_GN_DIRECT_L_RAND_NOSCAL = 5)
      integer ZEFRA_GN_ORIG_DIRECT
      parameter (ZEFRA_GN_ORIG_DIRECT = 6)
      integer ZEFRA_GN_ORIG_DIRECT_L
      parameter (ZEFRA_GN_ORIG_DIRECT_L = 7)
      integer ZEFRA_GD_STOGO
      parameter (ZEFRA_GD_STOGO = 8)
      integer ZEFRA_GD_STOGO_RAND
      parameter (ZEFRA_GD_STOGO_RAND = 9)
      integer ZEFRA_LD_LBFGS_VERLUND
      parameter (ZEFRA_LD_LBFGS_VERLUND = 10)
      integer ZEFRA_LD_LBFGS
      parameter (ZEFRA_LD_LBFGS = 11)
      integer ZEFRA_LN_PRAXIS
      parameter (ZEFRA_LN_PRAXIS = 12)
      integer ZEFRA_LD_VAR1
      parameter (ZEFRA_LD_VAR1 = 13)
      integer ZEFRA_LD_VAR2
      parameter (ZEFRA_LD_VAR2 = 14)
      integer ZEFRA_LD_TNEWTON
      parameter (ZEFRA_LD_TNEWTON = 15)
      integer ZEFRA_LD_TNEWTON_RESTART
      parameter (ZEFRA_LD_TNEWTON_RESTART = 16)
      integer ZEFRA_LD_TNEWTON_PRECOND
      parameter (ZEFRA_LD_TNEWTON_PRECOND = 17)
      integer ZEFRA_LD_TNEWTON_PRECOND_RESTRT
      parameter (ZEFRA_LD_TNEWTON_PRECOND_RESTRT = 18)
      integer ZEFRA_GN_CRS2_LM
      parameter (ZEFRA_GN_CRS2_LM = 19)
      integer ZEFRA_GN_MLSL
      parameter (ZEFRA_GN_MLSL = 20)
      integer ZEFRA_GD_MLSL
      parameter (ZEFRA_GD_MLSL = 21)
      integer ZEFRA_GN_MLSL_LDS
      parameter (ZEFRA_GN_MLSL_LDS = 22)
      integer ZEFRA_GD_MLSL_LDS
      parameter (ZEFRA_GD_MLSL_LDS = 23)
      integer ZEFRA_LD_MMA
      parameter (ZEFRA_LD_MMA = 24)
      integer ZEFRA_LN_COBYLA
      parameter (ZEFRA_LN_COBYLA = 25)
      integer ZEFRA_LN_NEWUOA
      parameter (ZEFRA_LN_NEWUOA = 26)
      integer ZEFRA_LN_NEWUOA_BOUND
      parameter (ZEFRA_LN_NEWUOA_BOUND = 27)
      integer ZEFRA_LN_NELDERMEAD
      parameter (ZEFRA_LN_NELDERMEAD = 28)
      integer ZEFRA_LN_SBPLX
      parameter (ZEFRA_LN_SBPLX = 29)
      integer ZEFRA_LN_AUGLAG
      parameter (ZEFRA_LN_AUGLAG = 30)
      integer ZEFRA_LD_AUGLAG
      parameter (ZEFRA_LD_AUGLAG = 31)
      integer ZEFRA_LN_AUGLAG_EQ
      parameter (ZEFRA_LN_AUGLAG_EQ = 32)
      integer ZEFRA_LD_AUGLAG_EQ
      parameter (ZEFRA_LD_AUGLAG_EQ = 33)
      integer ZEFRA_LN_BOBYQA
      parameter (ZEFRA_LN_BOBYQA = 34)
      integer ZEFRA_GN_ISRES
      parameter (ZEFRA_GN_ISRES = 35)
      integer ZEFRA_AUGLAG
      parameter (ZEFRA_AUGLAG = 36)
      integer ZEFRA_AUGLAG_EQ
      parameter (ZEFRA_AUGLAG_EQ = 37)
      integer ZEFRA_G_MLSL
      parameter (ZEFRA_G_MLSL = 38)
      integer ZEFRA_G_MLSL_LDS
      parameter (ZEFRA_G_MLSL_LDS = 39)
      integer ZEFRA_LD_SLSQP
      parameter (ZEFRA_LD_SLSQP = 40)
      integer ZEFRA_LD_CCSAQ
      parameter (ZEFRA_LD_CCSAQ = 41)
      integer ZEFRA_GN_ESCH
      parameter (ZEFRA_GN_ESCH = 42)
      integer ZEFRA_GN_AGS
      parameter (ZEFRA_GN_AGS = 43)
!
! Result codes
      integer ZEFRA_FAILURE
      parameter (ZEFRA_FAILURE = -1)
      integer ZEFRA_INVALID_ARGS
      parameter (ZEFRA_INVALID_ARGS = -2)
      integer ZEFRA_OUT_OF_MEMORY
      parameter (ZEFRA_OUT_OF_MEMORY = -3)
      integer ZEFRA_ROUNDOFF_LIMITED
      parameter (ZEFRA_ROUNDOFF_LIMITED = -4)
      integer ZEFRA_FORCED_STOP
      parameter (ZEFRA_FORCED_STOP = -5)
      integer ZEFRA_SUCCESS
      parameter (ZEFRA_SUCCESS = 1)
      integer ZEFRA_STOPVAL_REACHED
      parameter (ZEFRA_STOPVAL_REACHED = 2)
      integer ZEFRA_FTOL_REACHED
      parameter (ZEFRA_FTOL_REACHED = 3)
      integer ZEFRA_XTOL_REACHED
      parameter (ZEFRA_XTOL_REACHED = 4)
      integer ZEFRA_MAXEVAL_REACHED
      parameter (ZEFRA_MAXEVAL_REACHED = 5)
      integer ZEFRA_MAXTIME_REACHED
      parameter (ZEFRA_MAXTIME_REACHED = 6)
!
! The journal of a run (zefra_set_journal in C): a CHARACTER path,
! trailing blanks ignored, an all-blank path removes the journal:
!       call zef_set_journal(info, opt, 'run.journal')
!       call zef_set_journal_sync(info, opt, 1)
